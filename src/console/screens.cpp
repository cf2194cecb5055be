/*
 * Paints the three full-screen pages of the console from fixed tables of text. instr sends them
 * one after the other through draw, which relies on the screen wrapping after column 80: a line
 * one character too short or too long shifts all that follow it. The first two pages wait for a
 * key; the main page does not, and Fields then writes into it at the places named in screens.h, so
 * that table and those constants must change together.
 */
#include "console/screens.h"

#include <string>

#include "console/fields.h"

namespace vqr {
namespace {

// Writes one screen line by line; only the line `format_line` is a format.
void draw(TextScreen& screen, const std::array<const char*, kScreenLines>& lines,
          int format_line = -1, int value = 0) {
  for (int i = 0; i < kScreenLines; ++i) {
    // With the default of -1 no index matches and nothing is formatted. The index counts from 0,
    // so 13 means the fourteenth line. A format line must take exactly one int.
    if (i == format_line) {
      screen.cprintf(lines[i], value);
    } else {
      // Passed as an argument, a percent sign in the text is printed and not taken for a
      // conversion.
      screen.cprintf("%s", lines[i]);
    }
  }
}

}  // namespace

// The line with "%1d" is two characters longer here than its neighbours, because three characters
// become one digit; its right edge is straight only when printed. That holds while ncom + 1 has
// one digit: an ncom of 9 would print COM10 and push the rest one cell to the right. Count widths
// in characters, since frame pieces and Cyrillic letters take several bytes each. The extern
// declaration in screens.h gives this const array external linkage.
const std::array<const char*, kScreenLines> kDiagramLines = {
    "┌───────────────────────────── Схема проверки ─────────────────────────────────┐",
    "│                                                                              │",
    "│                                                                              │",
    "│                                                                              │",
    "│                                                                              │",
    "│ ┌────────────────┐                                                           │",
    "│ │┌──────────────┐│                                                           │",
    "│ ││              ││                                                           │",
    "│ ││              ││                                                           │",
    "│ ││              ││                                                           │",
    "│ ││              ││                                                           │",
    "│ │└──────────────┘│                                           ┌─────────────┐ │",
    "│ └──┬─────────┬───┘                                           │  Удаленный  │ │",
    "│ ┌──┴─────────┴───┐COM%1d                                       │  контроллер │ │",
    "│┌┤   IBM PC/AT    ├───────────────────────────────────────────┤     VQR     │ │",
    "││└────────────────┘                                           └─────────────┘ │",
    "││┌┬┬┬┬┬┬┬┬┬┬┬┬┬┬┬┬┐                                                           │",
    "│└┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┤                                                           │",
    "│ ├┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┤                                                           │",
    "│ └┴┴┴┴┴┴┴┴┴┴┴┴┴┴┴┴┘                                                           │",
    "│                                                                              │",
    "│                                                                              │",
    "│                                                                              │",
    "└─────────────────── Для продолжения нажмите любую клавишу ────────────────────┘",
};

// In the packet drawn here, the command bytes F0 and 20 would go out as FF 02 00 F0 20 10: the
// length counts the command bytes alone, low byte first, and their sum, 110 hex, leaves 10 in KS.
// The status codes 80 and 40 are the two bits that status_fault tests. The 110 ms is plain text,
// while the seconds in step 5 are filled in from kProtocolWaitSeconds.
const std::array<const char*, kScreenLines> kProtocolLines = {
    "┌───────────────────── Протокол обмена информацией ────────────────────────────┐",
    "│                                                                              │",
    "│ 1.Оператор вводит по запросу команду для контроллера.                        │",
    "│                                                                              │",
    "│ 2.Программа передает команду по COM порту контроллеру.                       │",
    "│                                                                              │",
    "│ 3.Формат посылки:┌──────┬──────┬──────┬──────┬──────┬───────┬──────┬──────┐  │",
    "│                  │  FF  │  LL  │  LH  │  I1  │  I2  │ . . . │  IN  │  KS  │  │",
    "│                  └начало┴──────┴──────┴──────┴──────┴───────┴──────┴конец─┘  │",
    "│                   FF     - маркер (1 байт)                                   │",
    "│                   LL     - мл.байт длины массива команд                      │",
    "│                   LH     - ст.байт длины массива команд                      │",
    "│                   I1...IN- массив команд                                     │",
    "│                   KS     - контр.сумма массива без учета переноса (1 байт)   │",
    "│                                                                              │",
    "│ 4.В течение 110мс ожидается статусный ответ модуля:FF,BS, где                │",
    "│    FF - маркер (1 байт)                                                      │",
    "│    BS - статусный байт (00-норма, 80-брак посылки,40-ошибка теста ОЗУ)       │",
    "│                                                                              │",
    "│ 5.Затем в течение %1dc ожидается информационный ответ модуля:FF,BI, где        │",
    "│    FF - маркер (1 байт)                                                      │",
    "│    BI - информационный байт                                                  │",
    "│                                                                              │",
    "└─────────────────── Для продолжения нажмите любую клавишу ────────────────────┘",
};

// Entry i lands on row i + 1. "Команда:" in entry 16 ends in column 45, so its field begins at
// column 46 of row 17 (kCommandRow) and has blank cells up to column 78, before the frame. The
// dash of bit 0 stands in column 46 of entry 4, which is row 5, as bit_row(0) gives. Entries 14
// and 22 stay blank from column 38 to 79 for the port line and the clock.
const std::array<const char*, kScreenLines> kMainLines = {
    "┌──────────────── Программа тестирования контроллера VQR ──────────────────────┐",
    "│┌───────┬─ К О М А Н Д Ы ───────┐  ┌───┬─── П Р И Н Я Т Ы Й   Б А Й Т ───────┐│",
    "││Команда│    Назначение         │  │Бит│Состояние│       Назначение          ││",
    "│├───────┼───────────────────────┤  ├───┼─────────┼───────────────────────────┤│",
    "││   0   │Дистанционная загрузка │  │ 0 │    -    │                           ││",
    "││   1   │ROA=1111 1110 ROB=FFh  │  │ 1 │    -    │                           ││",
    "││   2   │ROA=1111 1101 ROB=FFh  │  │ 2 │    -    │                           ││",
    "││   3   │ROA=1111 1011 ROB=FFh  │  │ 3 │    -    │                           ││",
    "││   4   │ROA=1111 0111 ROB=FFh  │  │ 4 │    -    │                           ││",
    "││   5   │ROA=1110 1111 ROB=FFh  │  │ 5 │    -    │                           ││",
    "││   6   │ROA=1101 1111 ROB=FFh  │  │ 6 │    -    │                           ││",
    "││   7   │ROA=1011 1111 ROB=FFh  │  │ 7 │    -    │                           ││",
    "││   8   │ROA=0111 1111 ROB=FFh  │  └───┴─────────┴───────────────────────────┘│",
    "││   9   │резерв                 │   Активный логический уровень = 0           │",
    "││   a   │ROB=0000 0001 ROA=FFh  │                                             │",
    "││   b   │ROB=0000 0010 ROA=FFh  │  ┌─────────────────────────────────────────┐│",
    "││   c   │ROB=0000 0100 ROA=FFh  │  │Команда:                                 ││",
    "││   d   │ROB=0000 1000 ROA=FFh  │  │Помощь :                                 ││",
    "││   e   │ROB=0001 0000 ROA=FFh  │  ├─────────────────────────────────────────┤│",
    "││   f   │ROB=0010 0000 ROA=FFh  │  │Статус :                                 ││",
    "││   g   │ROB=0100 0000 ROA=FFh  │  │Информ.:                                 ││",
    "││   h   │ROB=1000 0000 ROA=FFh  │  └─────────────────────────────────────────┘│",
    "│└───────┴───────────────────────┘                                             │",
    "└──────────────────────── Esc-Выход из программы ──────────────── F1-Помощь ───┘",
};

void instr(Services& services, State& state, Fields& fields) {
  TextScreen& screen = fields.screen();
  Keyboard& keyboard = services.keyboard;
  // These colours hold for all three pages, as draw sets none.
  screen.textbackground(kLightGrey);
  screen.textcolor(kBlack);
  // From the row below the cursor; the screen scrolls until the 24 lines end on
  // rows 1 to 24, so nothing needs clearing first.
  screen.cprintf("\r\n");
  // With the cursor on row 10, the line feed leads to row 11; the last 10 of the 24 lines each
  // scroll the screen once, which lifts the first line to row 1 and leaves the cursor at the start
  // of row 25.
  draw(screen, kDiagramLines, kDiagramPortLine, state.ncom + 1);
  // The key is not tested, so Esc turns the page like any other.
  state.c = keyboard.bioskey(0);
  // Starts on row 25, where the page before left the cursor, so each line scrolls the screen by
  // one and the old page moves out at the top.
  draw(screen, kProtocolLines, kProtocolWaitLine, kProtocolWaitSeconds);
  // Replaces the first key in c with the one that closes this page.
  state.c = keyboard.bioskey(0);
  draw(screen, kMainLines);
  // Has to follow the drawing: the fields go to fixed rows, and a page drawn afterwards would
  // scroll them away. It also replaces the dashes that the table has in the bit column.
  fields.field_reset();
}

}  // namespace vqr
