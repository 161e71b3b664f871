// Opening a UIF image as a reader would, with its password question
// answered from a test.
#pragma once

#include <cstdint>
#include <string>

#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_file.h"

namespace orvel::test {

// The answer to give (empty: refusing the question) and how often it was
// asked; passed as the callback's user data.
struct PasswordAnswer {
    std::string Password;
    int Asked = 0;
};

// An open callback that answers the password question with the
// PasswordAnswer it was given.
inline int AnswerPassword(OrvelFile* file, int event, uintptr_t, int*)
{
    if (event != kUIFPasswordEvent)
        return 0;
    auto* answer = static_cast<PasswordAnswer*>(file->CallbackUser);
    ++answer->Asked;
    if (answer->Password.empty())
        return 1;
    static_cast<OrvelUIFFile*>(file)->SetPassword(answer->Password.c_str());
    return 0;
}

}  // namespace orvel::test
