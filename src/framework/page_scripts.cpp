// The public name of the transport script.
#include "framework/core.h"

namespace folivox::framework {
namespace detail {
std::string_view transport_script();
}

std::string_view command_transport_script() { return detail::transport_script(); }

}  // namespace folivox::framework
