#include "kestory/mdfields.hpp"
