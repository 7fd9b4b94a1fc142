#include "acquisition_service/checksum.h"
