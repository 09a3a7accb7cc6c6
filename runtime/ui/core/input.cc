/*
 * KeyEvent::is compares key names through lib::iequals.
 */
#include "runtime/ui/core/input.h"

#include "lib/base/ascii.h"

namespace runtime::ui {

bool KeyEvent::is(std::string_view name) const {
    return lib::iequals(key, name);
}

}  // namespace runtime::ui
