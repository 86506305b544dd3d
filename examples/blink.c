/*
 * Blinking LED for the CORVEX-A board (ATmega128A, 16 MHz).
 *
 * The LED on PB5 (pin 15) toggles every half period: on for one half period,
 * off for the next. The half period in milliseconds sits in the EEPROM, so
 * that "Program Eeprom" visibly changes what the board does: blink.eep holds
 * 250 ms (the LED blinks twice a second); an erased EEPROM reads 0xFFFF and
 * gives 500 ms (once a second).
 *
 * Rebuild blink.hex and blink.eep with "make -C examples".
 */
#include <avr/eeprom.h>
#include <avr/io.h>
#include <stdint.h>
#include <util/delay.h>

#define LED_BIT PB5
#define ERASED_HALF_PERIOD_MS 500

/* EEPROM address 0; blink.eep carries this value. */
uint16_t EEMEM half_period_ms = 250;

int main(void)
{
    uint16_t half = eeprom_read_word(&half_period_ms);
    if (half == 0 || half == 0xFFFF)
        half = ERASED_HALF_PERIOD_MS;

    DDRB |= _BV(LED_BIT);
    for (;;) {
        PORTB ^= _BV(LED_BIT);
        for (uint16_t ms = 0; ms < half; ++ms)
            _delay_ms(1);
    }
}
