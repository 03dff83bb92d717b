# Writes the bytes of IN as the C array NAME into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "extern const unsigned char ${NAME}[] = {${bytes}};\nextern const unsigned int ${NAME}Size = ${size};\n")
