#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares. FuzzSupport.cpp defines libFuzzer's
// LLVMFuzzerInitialize: before the first input the process gets a
// QCoreApplication named as the program, a private data folder (the
// readers find their files there as in the program) and a message handler
// that drops the readers' log lines (a fatal message still ends the run).
namespace fuzz {

// The application data folder of the fuzz process (it exists).
QString dataFolder();
// Replaces the file of that name in the data folder by the bytes.
void writeDataFile(const QString& name, const std::uint8_t* data, std::size_t size);
// Reports a broken promise of the code under test: prints the text and
// aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what);

} // namespace fuzz
