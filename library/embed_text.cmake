# Writes a C++ source that holds a data file's text as a string_view.
# Run with -DINPUT=<json file> -DOUTPUT=<cpp file> -DSYMBOL=<name>.
file(READ ${INPUT} text)
string(FIND "${text}" ")chordova_data\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; edit the data file, not this one.\n"
  "#include <string_view>\n"
  "namespace chordova::library {\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL} = R\"chordova_data(${text})chordova_data\";\n"
  "}  // namespace chordova::library\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
