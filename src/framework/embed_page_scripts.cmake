# Writes the page scripts into a C++ source as raw string literals.
# Inputs: OUT (the .cpp to write), DIR (the folder of the .js files), NAMES.
set(body "// Generated from src/framework/page/*.js; do not edit.\n#include <string_view>\n\nnamespace folivox::framework::detail {\n")
foreach(name IN LISTS NAMES)
  file(READ "${DIR}/${name}.js" text)
  string(FIND "${text}" ")fvxjs\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name}.js contains the raw-string delimiter")
  endif()
  string(APPEND body "std::string_view ${name}_script() {\n  return R\"fvxjs(${text})fvxjs\";\n}\n")
endforeach()
string(APPEND body "}  // namespace folivox::framework::detail\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
