/* A recorder library that lacks most of its exports, for the binding's error path. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t Initialize(void) { return 0; }
__attribute__((visibility("default"))) int32_t Finalize(void) { return 0; }
