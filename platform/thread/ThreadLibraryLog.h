// Internal: the thread library's own log records.
#pragma once

// Writes text on the "Thread Library" router of the given level ("Trace",
// "Error") when that level is enabled. Never throws: a log failure must not
// end a pool thread.
void LogThreadLibrary(const char* level, const char16_t* text, const char* source) noexcept;
