// Small text and number helpers shared by the readers, writers and console.
#pragma once

#include <cstdint>
#include <cstdio>

#include "door/core/door_control.h"

void str_copy_bounded(char* destination, const char* source, uint16_t size);
uint8_t* str_to_counted(uint8_t* destination, uint8_t maximum, const char* source);
char* str_from_counted(char* destination, const uint8_t* source, uint8_t maximum);
int str_ends_with(const char* text, const char* suffix);
ResultCode path_join(char* destination, const char* directory, const char* name, uint16_t size);
void str_proper_case(char* text);
uint32_t file_size(FILE* file);
int u32_divide(uint32_t* quotient, uint32_t* remainder, uint32_t dividend, uint32_t divisor);
