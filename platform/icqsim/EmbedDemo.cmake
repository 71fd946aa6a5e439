# Writes OUTPUT, a source file that holds INPUT's bytes as icqsim::DemoScenarioText().
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
  "// Generated from demo.json by EmbedDemo.cmake; edit demo.json instead.\n"
  "#include \"DemoScenario.h\"\n\n"
  "namespace icqsim {\n\n"
  "namespace {\n"
  "const char kDemo[] = {\n    ${bytes}'\\0'};\n"
  "} // namespace\n\n"
  "std::string_view DemoScenarioText() {\n"
  "  return std::string_view(kDemo, sizeof(kDemo) - 1);\n"
  "}\n\n"
  "} // namespace icqsim\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
