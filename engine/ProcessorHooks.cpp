#include "engine/RaduzOruvAdiduzProcessor.h"

// Operations that later work fills in. Each stays an empty step here until its owner defines it in a
// source file of its own (and removes it from this file).


