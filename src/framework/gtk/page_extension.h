// What the shell and its page extension (loaded into WebKit's web process)
// agree on.
#pragma once

namespace folivox::framework::gtk {

// A byte answer for the top frame: parameters "(tt)" (callback id, size) and
// one descriptor of sealed memory holding the bytes. A reply means the page
// has them; no reply (an error) means it should fetch them instead.
inline constexpr char kBytesMessage[] = "folivox-bytes";
inline constexpr char kPageExtensionName[] = "folivox-page-extension.so";

}  // namespace folivox::framework::gtk
