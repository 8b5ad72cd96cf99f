#include "lumatra_swir/console/terminal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <io.h>
#include <iostream>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace lumatra_swir::console::terminal {

namespace {

// Older consoles refuse to write much more than this at once.
constexpr qsizetype consolePiece = 8192;

std::FILE *fileOf(Stream stream)
{
    return stream == Stream::Output ? stdout : stderr;
}

// Pipes and files have no console mode.
bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetConsoleMode(handle, &mode) != 0;
}

void writeConsole(HANDLE console, const QString &text)
{
    const auto *next = reinterpret_cast<const wchar_t *>(text.utf16());
    qsizetype left = text.size();
    while (left > 0) {
        qsizetype piece = std::min(left, consolePiece);
        // The halves of a surrogate pair go together.
        if (piece < left && QChar::isHighSurrogate(static_cast<char32_t>(next[piece - 1])))
            --piece;
        DWORD written = 0;
        if (!WriteConsoleW(console, next, static_cast<DWORD>(piece), &written, nullptr) ||
            written == 0)
            return;
        next += written;
        left -= static_cast<qsizetype>(written);
    }
}

} // namespace

bool hasStandardOutput()
{
    // A program without console has no stream behind stdout (-2).
    return _fileno(stdout) >= 0;
}

bool standardOutputIsTerminal()
{
    // Not _isatty: that holds for every character device, NUL included, so
    // "> NUL" got progress bars.
    const int fd = _fileno(stdout);
    return fd >= 0 && isConsole(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

bool standardErrorTakesCursorMoves()
{
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode))
        return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int standardErrorColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void write(Stream stream, QByteArrayView utf8)
{
    std::FILE *const file = fileOf(stream);
    const int fd = _fileno(file);
    if (fd < 0)
        return;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (isConsole(handle)) {
        // Bytes would be shown in the console's code page (the OEM one, not
        // even the ANSI one): characters are shown as they are. Whatever the
        // C library still holds for the console goes first.
        std::fflush(file);
        writeConsole(handle, QString::fromUtf8(utf8));
        return;
    }
    // The stream's text mode turns LF into CR LF and leaves the rest alone.
    std::fwrite(utf8.data(), 1, static_cast<std::size_t>(utf8.size()), file);
    std::fflush(file);
}

QString readLine()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!isConsole(input)) {
        std::string bytes;
        std::getline(std::cin, bytes);
        if (!bytes.empty() && bytes.back() == '\r')
            bytes.pop_back();
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    // Typed text as characters: bytes would come in the console's input code
    // page, and "€" or "ß" typed there would be lost or changed.
    QString line;
    std::array<wchar_t, 256> buffer{};
    while (!line.contains(QLatin1Char('\n'))) {
        DWORD read = 0;
        if (!ReadConsoleW(input, buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                          nullptr) ||
            read == 0)
            break;
        line += QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(read));
    }
    const qsizetype end = line.indexOf(QLatin1Char('\n'));
    if (end >= 0)
        line.truncate(end);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

} // namespace lumatra_swir::console::terminal
