#include "lumo/lumo/lumo.h"
