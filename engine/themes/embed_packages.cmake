# Writes a C++ source that carries theme packages as byte arrays (builtin_packages.h).
#   cmake -DOUT=<file.cpp> -DPACKAGES=<a.vyk;b.vyk> -P embed_packages.cmake
set(arrays "")
set(spans "")
set(i 0)
foreach(package IN LISTS PACKAGES)
  file(READ "${package}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "theme package ${package} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  get_filename_component(name "${package}" NAME)
  string(APPEND arrays "// ${name}\nconstexpr std::uint8_t kPackage${i}[] = {\n    ${bytes}\n};\n\n")
  string(APPEND spans "    std::span<const std::uint8_t>(kPackage${i}),\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Generated from the theme packages at build time; do not edit.
#include \"engine/themes/builtin_packages.h\"

namespace vyk::themes {
namespace {

${arrays}constexpr std::span<const std::uint8_t> kPackages[] = {
${spans}};

}  // namespace

std::span<const std::span<const std::uint8_t>> builtin_packages() { return kPackages; }

}  // namespace vyk::themes
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
