// Darwin's <fcntl.h> additions, from fcntl(2). Type-check only.
#pragma once
#include_next <fcntl.h>
#define F_FULLFSYNC 51
