#pragma once

// The page a browser gets when the launch link it opens is refused: the one-time link was already used (or was
// never the program's). The refusal keeps its 403 status and sets no cookie; its one line tells the person at the
// browser, in their language, how to get a new link.

#include <string_view>

namespace kestrane::shell {

// The line for the best language of an Accept-Language header value (tags in order of their weights, a tag's
// region before its bare language, Chinese scripts to their regional tables), English when none fits.
std::string_view used_launch_link_text(std::string_view accept_language);

}  // namespace kestrane::shell
