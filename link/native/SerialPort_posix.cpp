#include "link/native/SerialPortNative.h"
