#include "lumo/lz/lz_config.h"
