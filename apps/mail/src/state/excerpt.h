// The excerpt of a message body: its first line that is not blank, trimmed,
// with every run of white space collapsed to one space. The message list
// shows it under the subject, the reading pane under a collapsed message, and
// replies quote it.
#pragma once

#include <string>
#include <string_view>

namespace mail::state {

std::string excerpt(std::string_view body);

}  // namespace mail::state
