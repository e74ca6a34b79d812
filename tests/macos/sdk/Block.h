// <Block.h> of Apple's SDK, which GNUstep's headers include when the target is Apple's: the blocks runtime
// entry points (objc/blocks_runtime.h here). Type-checking only.

#pragma once
#include <objc/blocks_runtime.h>
