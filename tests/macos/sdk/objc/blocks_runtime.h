// The blocks runtime entry points that GNUstep's headers include when blocks are on. Debian's GNUstep is
// built on GCC's Objective-C runtime, which has no blocks header; these are the two functions of the
// LLVM/Apple blocks ABI. Type-checking only.

#pragma once
#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void* block);
void _Block_release(const void* block);
#ifdef __cplusplus
}
#endif
#define Block_copy(x) ((__typeof(x))_Block_copy((const void*)(x)))
#define Block_release(x) _Block_release((const void*)(x))
