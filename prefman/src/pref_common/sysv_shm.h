// System V shared-memory segments named by a file and a project id.
#pragma once

extern "C" {

struct shm_desc {
    char* path;  // an existing file readable by the caller, for ftok
    int key;     // the ftok project id
    int size;    // segment size in bytes, positive
};

// 0 when created (locked in memory, attached and zeroed) or already there and attachable;
// otherwise -1 or the failing shmget result.
int create_shm(struct shm_desc* desc);
// 0 when removed; otherwise -1 or the failing shmget result.
int remove_shm(struct shm_desc* desc);
// The attached address, or null.
void* get_shm(struct shm_desc* desc);
}
