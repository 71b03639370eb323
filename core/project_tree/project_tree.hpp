#pragma once
// The project tree area: the records of the account's project configuration
// (records.hpp), the local-target host policy (target_policy.hpp), the checked and indexed tree
// (indexed_tree.hpp) and the shared cache that holds it by configuration revision (cache.hpp).
// text_rules.hpp holds the shape rules for Host values and path prefixes that the control plane
// shares.

#include "core/project_tree/cache.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/project_tree/records.hpp"
#include "core/project_tree/target_policy.hpp"
#include "core/project_tree/text_rules.hpp"
