// Writes the benchmark's front-end folder: an application page and a 1 MiB
// script built from JavaScript-like tokens, so that it compresses roughly
// as a real bundle does. Usage: make_site OUT_DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

// Builds a script by appending pseudo-random picks from a token list until it reaches 1 MiB, then
// writes it beside a page that loads it. The generator starts from a constant seed, so each run
// gives the same bytes and results stay comparable. It exits with 2 on a wrong argument count and
// 1 if the folders can't be created.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_site OUT_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path out = argv[1];
  std::error_code error;
  fs::create_directories(out / "assets", error);
  if (error) {
    std::fprintf(stderr, "make_site: %s\n", error.message().c_str());
    return 1;
  }
  static const char* const kTokens[] = {
      "function ", "return ", "const ", "let ", "if(", "){", "}", "=>", "this.", "null", "undefined", "await ",
      "async ", ".then(", "export ", "import ", "new ", "Promise", "document", ".length", "===", "!==", "&&", "||",
      "[", "]", "(", ")", ";", ",", ":", "?", "\n", "  ", "\"use strict\";", "Object.assign(", "Array.from(",
      "props", "state", "value", "index", "children", "render", "createElement", "useState", "useEffect",
  };
  constexpr std::size_t kCount = sizeof kTokens / sizeof kTokens[0];
  std::string script;
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  while (script.size() < 1024 * 1024) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::uint64_t pick = seed >> 33;
    // For pick 1792, 1792 % 46 is 44, which appends useState; 1792 is also divisible by 7, so v7
    // follows, from 1792 >> 8.
    script += kTokens[pick % kCount];
    if (pick % 7 == 0) script += "v" + std::to_string((pick >> 8) % 4096);
  }
  // The last append can overshoot, so this cuts to exactly 1,048,576 bytes, even in the middle of
  // a token.
  script.resize(1024 * 1024);
  std::ofstream(out / "assets" / "big.js", std::ios::binary) << script;
  std::ofstream(out / "index.html", std::ios::binary)
      << "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\" />\n<title>Folivox</title>\n"
         "<script type=\"module\" crossorigin src=\"/assets/big.js\"></script>\n</head>\n"
         "<body><div id=\"root\"></div></body>\n</html>\n";
  return 0;
}
