// Runs a scope under the C locale on the current thread only.
//
// The scanner folds letters with tolower and compares keywords with
// strcasecmp, which follow the locale; the language folds A to Z and nothing
// else, whatever locale the host process has chosen.
#ifndef VORK_C_LOCALE_HPP
#define VORK_C_LOCALE_HPP

#include <locale.h>

class CLocaleScope {
public:
    CLocaleScope()
        : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))),
          previous_(c_ ? uselocale(c_) : static_cast<locale_t>(0))
    {
    }
    ~CLocaleScope()
    {
        if (c_) {
            uselocale(previous_);
            freelocale(c_);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t c_;
    locale_t previous_;
};

#endif
