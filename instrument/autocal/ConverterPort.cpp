#include "ConverterPort.h"
