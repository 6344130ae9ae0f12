# Writes a C++ source that holds files as byte arrays.
#   cmake -DOUTPUT=out.cpp -DFILES="a|b|..." -DINCLUDE=header.h -DFUNCTION=name
#         -DNAMESPACE=ns -P embed_files.cmake
# The source defines `std::span<const EmbeddedFile> FUNCTION() noexcept` with
# one {file name, bytes} entry per file, in the order given; the header must
# declare EmbeddedFile and the function.
string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(path IN LISTS files)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "embed_files: ${path} is empty")
  endif()
  # 32 bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x[0-9a-f][0-9a-f]," 32 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const std::uint8_t file_${index}[] = {\n    ${bytes}\n};\n\n")
  string(APPEND entries "    EmbeddedFile{\"${name}\", file_${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from the embedded files; do not edit.
#include \"${INCLUDE}\"

#include <cstdint>

namespace ${NAMESPACE} {
namespace {

${arrays}const EmbeddedFile files[] = {
${entries}};

}  // namespace

std::span<const EmbeddedFile> ${FUNCTION}() noexcept { return files; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
