# Turns the assembled boot sector into a C++ array of its code bytes, 62 to
# 509 (the rest of the sector comes from the template table).
# Called with -DINPUT=<sector> -DOUTPUT=<source file>.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
if(NOT length EQUAL 1024)
  message(FATAL_ERROR "the boot sector must assemble to 512 bytes")
endif()
string(SUBSTRING "${hex}" 124 896 code)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," code "${code}")
file(WRITE ${OUTPUT}
  "// Made at build time from floppy_boot.asm.\n"
  "#include \"fat/floppy_templates.h\"\n"
  "const uint8_t kFloppyBootCode[kFloppyBootCodeBytes] = {${code}};\n")
