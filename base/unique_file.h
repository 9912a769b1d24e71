// Owner of a stdio stream: closed on every path out of its scope.
#pragma once

#include <cstdio>
#include <memory>

struct file_closer {
    void operator()(FILE* file) const { fclose(file); }
};

using UniqueFile = std::unique_ptr<FILE, file_closer>;
