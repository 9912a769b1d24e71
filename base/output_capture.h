// What a program says on one of its standard streams while a piece of it runs, kept in a
// temporary file (and passed on to the stream afterwards, unless asked not to), so that a
// --json mode can give it as fields.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

class output_capture {
public:
    // fd: 1 or 2.
    explicit output_capture(int fd)
        : fd_(fd)
        , stream_(fd == 1 ? stdout : stderr)
        , file_(tmpfile())
    {
        fflush(stream_);
        saved_ = file_ != nullptr ? dup(fd_) : -1;
        if (saved_ >= 0)
            dup2(fileno(file_), fd_);
    }
    output_capture(const output_capture&) = delete;
    output_capture& operator=(const output_capture&) = delete;
    ~output_capture()
    {
        restore();
        if (file_ != nullptr)
            fclose(file_);
    }

    // The lines said, less the verifier's progress marks and blank lines; passed on to the
    // stream too when `pass_on`.
    std::vector<std::string> lines(bool pass_on = true)
    {
        restore();
        std::vector<std::string> said;
        if (file_ == nullptr)
            return said;
        rewind(file_);
        char text[1024];
        while (fgets(text, sizeof text, file_) != nullptr) {
            if (pass_on)
                fputs(text, stream_);
            std::string line(text, strcspn(text, "\r\n"));
            while (line.compare(0, 11, "[PROGRESS] ") == 0) {
                const size_t next = line.find("[PROGRESS] ", 1);
                const size_t end = line.find(']', line.find(']') + 1);
                line.erase(0, next != std::string::npos ? next : (end != std::string::npos ? end + 1 : line.size()));
                while (!line.empty() && line[0] == ' ')
                    line.erase(0, 1);
            }
            if (!line.empty())
                said.push_back(line);
        }
        fclose(file_);
        file_ = nullptr;
        return said;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }

    int fd_;
    FILE* stream_;
    FILE* file_;
    int saved_ = -1;
};
