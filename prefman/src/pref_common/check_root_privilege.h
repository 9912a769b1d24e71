// Whether the caller runs as the super user.
#pragma once

extern "C" {
// 0 when the real user id is 0, else -1 with the reason on standard error.
int check_root_privilege(void);
}
