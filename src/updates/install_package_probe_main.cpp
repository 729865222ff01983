// Stands in for a released program in the install tests: appends its
// arguments after the first as one JSON array line to the file that
// FOLIVOX_PROBE_ARGS_FILE names, and ends.
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  const char* file = std::getenv("FOLIVOX_PROBE_ARGS_FILE");
  if (file == nullptr || *file == '\0') return 3;
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::ofstream(file, std::ios::app) << args.dump() << "\n";
  return 0;
}
