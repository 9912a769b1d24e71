/* Copies the camera's regions of physical memory between /dev/mem and a file or disk, through
 * the same shared mapping of /dev/mem the camera programs use: read() of /dev/mem reaches
 * only the kernel's own RAM, and these regions lie beyond it.
 *   physcopy load|save FILE ADDRESS:BYTES...   (the regions lie one after the other in FILE) */
#define _FILE_OFFSET_BITS 64  // the regions lie above 2 GiB
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int copy_region(int mem, int file, off_t file_offset, unsigned long address, size_t bytes, int load)
{
    void* region = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mem, (off_t)address);
    if (region == MAP_FAILED) {
        perror("physcopy: mmap /dev/mem");
        return -1;
    }
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = load ? pread(file, (char*)region + done, bytes - done, file_offset + (off_t)done)
                         : pwrite(file, (char*)region + done, bytes - done, file_offset + (off_t)done);
        if (n <= 0) {
            perror("physcopy: file");
            munmap(region, bytes);
            return -1;
        }
        done += (size_t)n;
    }
    if (!load && fsync(file) != 0)
        perror("physcopy: fsync");
    munmap(region, bytes);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 4 || (strcmp(argv[1], "load") != 0 && strcmp(argv[1], "save") != 0)) {
        fprintf(stderr, "usage: physcopy load|save FILE ADDRESS:BYTES...\n");
        return 2;
    }
    const int load = strcmp(argv[1], "load") == 0;
    int mem = open("/dev/mem", O_RDWR | O_SYNC);
    int file = open(argv[2], load ? O_RDONLY : O_WRONLY);
    if (mem < 0 || file < 0) {
        perror("physcopy: open");
        return 1;
    }
    off_t offset = 0;
    for (int i = 3; i < argc; ++i) {
        char* colon = NULL;
        unsigned long address = strtoul(argv[i], &colon, 0);
        size_t bytes = colon && *colon == ':' ? strtoul(colon + 1, NULL, 0) : 0;
        if (bytes == 0 || copy_region(mem, file, offset, address, bytes, load) != 0)
            return 1;
        offset += (off_t)bytes;
    }
    return 0;
}
