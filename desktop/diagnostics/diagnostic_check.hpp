#pragma once
// The diagnostics row type, as the desktop's producers (local routing, the run) name it.

#include "core/diagnostics/diagnostic_check.hpp"

namespace vuru::desktop::diagnostics {

using core::diagnostics::DiagnosticCheck;
using core::diagnostics::DiagnosticCheckStatus;

}  // namespace vuru::desktop::diagnostics
