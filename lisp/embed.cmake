# Turns a text file into a C++ source defining its bytes (NUL-terminated)
# and their count: cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <cstdint>\nnamespace zem {\nextern const char ${NAME}[];\nextern const int64_t ${NAME}Length;\nconst char ${NAME}[] = {\n${bytes}\n0};\nconst int64_t ${NAME}Length = ${byteCount};\n}  // namespace zem\n")
