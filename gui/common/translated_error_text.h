// The message function every window uses: a status code as the text the user
// reads, in the loaded language where the language texts carry it.
#pragma once

#include <string>

#include "core/status_codes.h"

class OrvelMultiLanguage;

// Image codes that the language texts carry are looked up under their keys
// with the English text as the default; the disk-image engine's codes get
// their fixed English texts; every other code its English table text
// ("Unknown Error" for codes without one).
std::string GetTranslatedErrorText(const OrvelMultiLanguage& language, ImageError code);

// The same with the main window's language (English when there is no main
// window).
std::string GetTranslatedErrorText(ImageError code);

// The language key of a code, or null when the language texts do not carry it.
const char* TranslatedErrorKey(ImageError code);
