// Sets the process umask for a scope and puts the old one back on every path out of it.
#pragma once

#include <sys/stat.h>

class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask)
        : saved_(umask(mask))
    {
    }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;
    ~UmaskGuard() { umask(saved_); }

private:
    mode_t saved_;
};
