/*
 * Both members hand the variant to the shared tagged-event helpers, which work on the alternative
 * held.
 */
#include "core/control/control_event.hpp"

#include "core/json/tagged_event.hpp"

namespace vuru::core::control {

std::string_view ControlEvent::type() const noexcept { return json::event_tag(value); }

boost::json::object ControlEvent::to_json() const { return json::event_object(value); }

}  // namespace vuru::core::control
