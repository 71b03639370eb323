#pragma once
// The control-plane area: the change requests of projects, groups, domains and targets as the
// front end sends them (requests.hpp), their checked form that is also the REST body
// (bodies.hpp), the checks (validation.hpp), the domain access and project event records
// (access_records.hpp) and the tree refresh after a write (refresh.hpp).

#include "core/control_plane/access_records.hpp"
#include "core/control_plane/bodies.hpp"
#include "core/control_plane/refresh.hpp"
#include "core/control_plane/requests.hpp"
#include "core/control_plane/validation.hpp"
