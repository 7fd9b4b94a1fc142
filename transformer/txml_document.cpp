#include "transformer/txml_document.h"
