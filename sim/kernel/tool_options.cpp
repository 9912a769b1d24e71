// The camera builds' nandwrite, nanddump, ubiformat and pv on Debian's, one program called by
// each tool's name. Each maps the camera build's options onto Debian's and then becomes
// Debian's tool (exec), so a wrapped command costs what the tool costs:
//   nandwrite: -P PAGE (write at that page) becomes --start at PAGE times the page size; -O
//              OFFSET -S SIZE (the image inside a larger file) feed exactly those bytes on
//              standard input, so that -p pads the last page with 0xFF (Debian's --input-size
//              would write that page whole from the file); -p and -s keep their meaning.
//   nanddump:  -o (leave the OOB out) is Debian's default and is dropped; -P PAGE (dump that
//              one page) becomes --startaddress and --length of one page; -f and -l stay.
//   ubiformat: -f FILE -o OFFSET -S SIZE (the image inside a larger file) feed those bytes on
//              standard input with Debian's -S, the size of an image read from there; Debian's
//              tool may ask questions the camera build does not, so -y.
//   pv:        --offset N and --length N read that slice of the file, which Debian's pv gets
//              on its standard input with its size (-s); other options pass unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char debian_tools[] = "/usr/lib/camsim-kernel/debian/";

[[noreturn]] void fail(const char* tool, const std::string& why)
{
    fprintf(stderr, "%s: %s\n", tool, why.c_str());
    exit(1);
}

bool parse_number(const char* text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = strtoll(text, &end, 0);
    return *text != '\0' && *end == '\0' && errno == 0 && value >= 0;
}

long long number_of(const char* tool, const char* text)
{
    long long value = 0;
    if (!parse_number(text, value))
        fail(tool, std::string("bad number ") + text);
    return value;
}

// The page size of an MTD device, as its driver reports it.
long long page_size(const char* tool, const std::string& device)
{
    const std::string path = "/sys/class/mtd/" + device.substr(device.rfind('/') + 1) + "/writesize";
    FILE* file = fopen(path.c_str(), "re");
    long long size = 0;
    if (file == nullptr || fscanf(file, "%lld", &size) != 1 || size <= 0)
        fail(tool, "cannot read " + path);
    fclose(file);
    return size;
}

// A power cut inside this command (--cut-at C.1 to C.3: the engine's cut_sh sets
// CAMSIM_CUT_QUARTERS) lets only that many quarters of the data through; the cut follows when
// the command ends.
long long cut_short(long long size)
{
    const char* quarters = getenv("CAMSIM_CUT_QUARTERS");
    if (quarters == nullptr || quarters[0] < '1' || quarters[0] > '3' || quarters[1] != '\0')
        return size;
    return size * (quarters[0] - '0') / 4;
}

// Standard input becomes a pipe fed with `size` bytes of `file` from `offset` (all of the
// rest when size is negative) by a child process.
void feed_slice(const char* tool, const std::string& file, long long offset, long long size)
{
    const int input = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        fail(tool, "cannot open " + file + ": " + strerror(errno));
    struct stat st;
    if (fstat(input, &st) != 0)
        fail(tool, "cannot read " + file + ": " + strerror(errno));
    if (size < 0)
        size = st.st_size > offset ? st.st_size - offset : 0;
    if (offset + size > st.st_size && S_ISREG(st.st_mode))
        fail(tool, "the input ends before offset " + std::to_string(offset) + " + length " + std::to_string(size));
    int ends[2];
    if (pipe(ends) != 0)
        fail(tool, std::string("pipe: ") + strerror(errno));
    const pid_t child = fork();
    if (child < 0)
        fail(tool, std::string("fork: ") + strerror(errno));
    if (child == 0) {
        close(ends[0]);
        std::vector<char> buffer(64 * 1024);
        long long left = cut_short(size);
        off_t at = offset;
        while (left > 0) {
            const ssize_t n = pread(input, buffer.data(), std::min<long long>(left, buffer.size()), at);
            if (n <= 0)
                _exit(1);
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = write(ends[1], buffer.data() + written, n - written);
                if (w <= 0)
                    _exit(1);
                written += w;
            }
            left -= n;
            at += n;
        }
        _exit(0);
    }
    close(input);
    close(ends[1]);
    if (dup2(ends[0], STDIN_FILENO) < 0)
        fail(tool, std::string("dup2: ") + strerror(errno));
    close(ends[0]);
}

// The length of a slice of `file` from `from`: `length` when given, else the rest of the file.
long long slice_length(const char* tool, const char* file, long long from, const char* length)
{
    if (length != nullptr)
        return number_of(tool, length);
    struct stat st;
    if (stat(file, &st) != 0)
        fail(tool, std::string("cannot open ") + file);
    return st.st_size - from;
}

[[noreturn]] void become(const char* tool, std::vector<std::string> args)
{
    const std::string program = std::string(debian_tools) + tool;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    fail(tool, program + ": " + strerror(errno));
}

[[noreturn]] void nandwrite(int argc, char** argv)
{
    bool pad = false;
    const char *page = nullptr, *offset = nullptr, *size = nullptr, *start = nullptr;
    for (int option; (option = getopt(argc, argv, "pP:O:S:s:")) != -1;) {
        switch (option) {
        case 'p':
            pad = true;
            break;
        case 'P':
            page = optarg;
            break;
        case 'O':
            offset = optarg;
            break;
        case 'S':
            size = optarg;
            break;
        case 's':
            start = optarg;
            break;
        default:
            exit(1);
        }
    }
    if (optind >= argc)
        fail("nandwrite", "usage: nandwrite [-p] [-P PAGE] [-s START] [-O OFFSET -S SIZE] DEVICE [FILE]");
    const std::string device = argv[optind];
    const std::string input = optind + 1 < argc ? argv[optind + 1] : "-";
    std::vector<std::string> args;
    if (pad)
        args.emplace_back("-p");
    if (page != nullptr)
        args.push_back("--start=" + std::to_string(number_of("nandwrite", page) * page_size("nandwrite", device)));
    else if (start != nullptr)
        args.push_back(std::string("--start=") + start);
    args.push_back(device);
    if (offset != nullptr || size != nullptr) {
        feed_slice(
            "nandwrite", input, offset ? number_of("nandwrite", offset) : 0, size ? number_of("nandwrite", size) : -1);
        args.emplace_back("-");
    } else {
        args.push_back(input);
    }
    become("nandwrite", args);
}

[[noreturn]] void nanddump(int argc, char** argv)
{
    const char *page = nullptr, *file = nullptr, *length = nullptr;
    for (int option; (option = getopt(argc, argv, "oP:f:l:")) != -1;) {
        switch (option) {
        case 'o':
            break;
        case 'P':
            page = optarg;
            break;
        case 'f':
            file = optarg;
            break;
        case 'l':
            length = optarg;
            break;
        default:
            exit(1);
        }
    }
    if (optind != argc - 1)
        fail("nanddump", "usage: nanddump [-o] [-f FILE] [-P PAGE] [-l LENGTH] DEVICE");
    const std::string device = argv[optind];
    std::vector<std::string> args;
    if (file != nullptr)
        args.insert(args.end(), {"-f", file});
    if (page != nullptr) {
        const long long size = page_size("nanddump", device);
        args.insert(args.end(), {"-s", std::to_string(number_of("nanddump", page) * size), "-l", std::to_string(size)});
    } else if (length != nullptr) {
        args.insert(args.end(), {"-l", length});
    }
    args.push_back(device);
    become("nanddump", args);
}

[[noreturn]] void ubiformat(int argc, char** argv)
{
    if (argc < 2)
        fail("ubiformat", "usage: ubiformat DEVICE [-y] [-f FILE [-o OFFSET] [-S SIZE]]");
    const std::string device = argv[1];
    const char *file = nullptr, *offset = nullptr, *size = nullptr;
    optind = 2;
    for (int option; (option = getopt(argc, argv, "yf:o:S:")) != -1;) {
        switch (option) {
        case 'y':
            break;
        case 'f':
            file = optarg;
            break;
        case 'o':
            offset = optarg;
            break;
        case 'S':
            size = optarg;
            break;
        default:
            exit(1);
        }
    }
    std::vector<std::string> args{device, "-y"};
    if (file != nullptr && (offset != nullptr || size != nullptr)) {
        const long long from = offset ? number_of("ubiformat", offset) : 0;
        const long long bytes = slice_length("ubiformat", file, from, size);
        feed_slice("ubiformat", file, from, bytes);
        args.insert(args.end(), {"-f", "-", "-S", std::to_string(bytes)});
    } else if (file != nullptr) {
        args.insert(args.end(), {"-f", file});
    }
    become("ubiformat", args);
}

[[noreturn]] void pv(int argc, char** argv)
{
    std::vector<std::string> args;
    const char *offset = nullptr, *length = nullptr, *file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--offset") == 0 && i + 1 < argc)
            offset = argv[++i];
        else if (strcmp(argv[i], "--length") == 0 && i + 1 < argc)
            length = argv[++i];
        else if (argv[i][0] != '-')
            file = argv[i];
        else
            args.emplace_back(argv[i]);
    }
    if (offset == nullptr && length == nullptr) {
        if (file != nullptr)
            args.emplace_back(file);
        become("pv", args);
    }
    if (file == nullptr)
        fail("pv", "--offset and --length need a file");
    const long long from = offset ? number_of("pv", offset) : 0;
    const long long bytes = slice_length("pv", file, from, length);
    feed_slice("pv", file, from, bytes);
    args.insert(args.end(), {"-s", std::to_string(bytes)});
    become("pv", args);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* slash = strrchr(argv[0], '/');
    const std::string name = slash != nullptr ? slash + 1 : argv[0];
    if (name == "nandwrite")
        nandwrite(argc, argv);
    if (name == "nanddump")
        nanddump(argc, argv);
    if (name == "ubiformat")
        ubiformat(argc, argv);
    if (name == "pv")
        pv(argc, argv);
    fprintf(stderr, "tool_options: called as %s, which it does not map\n", name.c_str());
    return 2;
}
