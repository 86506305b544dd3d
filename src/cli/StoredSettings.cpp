#include "memory/MicroModul.h"

// The target stored by the desktop program; row 0 until settings exist.
int StoredTargetRow()
{
    return 0;
}
