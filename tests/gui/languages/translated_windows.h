// The translated windows, each built the way the program builds it, over one
// shared set of peers (a new image, a simulated drive, a settings file), so
// that the language tests can open every one of them in every language.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/common/multi_language.h"

struct TranslatedWindow {
    const char* Section;  // the window's section in a language text
    // Builds the window translated by language (which may hold no text).
    std::function<std::unique_ptr<QWidget>(const OrvelMultiLanguage& language)> Open;
};

class TranslatedWindowPeers;

// Owns the peers the windows need; keep it alive while windows are open.
class TranslatedWindows {
public:
    TranslatedWindows();
    ~TranslatedWindows();

    const std::vector<TranslatedWindow>& All() const { return windows_; }

private:
    std::unique_ptr<TranslatedWindowPeers> peers_;
    std::vector<TranslatedWindow> windows_;
};

// The text a built-in language resource holds, as the parser reads it.
std::string BuiltInLanguageUtf8(int resourceId);
