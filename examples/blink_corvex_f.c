/*
 * Blinking LED for the CORVEX-F board (SAMD21J17A).
 *
 * The LED on PB30 toggles every 500 ms: it blinks once a second. The program
 * sits at the application start 0x4800, behind the bootloader, which starts
 * it through the vector table there. It sets up its own clock, so the rate
 * does not depend on what the bootloader left running: the CPU runs from the
 * internal 8 MHz oscillator and SysTick counts the milliseconds.
 *
 * No C library and no vendor headers: the few registers are named here.
 * Rebuild blink_corvex_f.hex with "make -C examples".
 */
#include <stdint.h>

#define REG32(address) (*(volatile uint32_t*)(address))
#define REG8(address) (*(volatile uint8_t*)(address))

/* SYSCTRL: the internal 8 MHz oscillator, its prescaler in bits 9:8. */
#define SYSCTRL_PCLKSR REG32(0x4000080Cu)
#define SYSCTRL_OSC8M REG32(0x40000820u)
#define PCLKSR_OSC8MRDY (1u << 3)
#define OSC8M_ENABLE (1u << 1)
#define OSC8M_PRESC_MASK (3u << 8)

/* GCLK: generator 0 clocks the CPU. */
#define GCLK_STATUS REG8(0x40000C01u)
#define GCLK_GENCTRL REG32(0x40000C04u)
#define GCLK_GENDIV REG32(0x40000C08u)
#define GCLK_SYNCBUSY (1u << 7)
#define GENCTRL_SRC_OSC8M (6u << 8)
#define GENCTRL_GENEN (1u << 16)

/* PORT group B. */
#define PORTB_DIRSET REG32(0x41004488u)
#define PORTB_OUTTGL REG32(0x4100449Cu)
#define LED_MASK (1u << 30)

/* Cortex-M0+ system registers. */
#define SYST_CSR REG32(0xE000E010u)
#define SYST_RVR REG32(0xE000E014u)
#define SYST_CVR REG32(0xE000E018u)
#define SYST_ENABLE (1u << 0)
#define SYST_CPU_CLOCK (1u << 2)
#define SYST_COUNTFLAG (1u << 16)
#define SCB_VTOR REG32(0xE000ED08u)

#define CPU_HZ 8000000u
#define HALF_PERIOD_MS 500u

/* From the linker script. */
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

int main(void);
void reset_handler(void);

static void hang(void)
{
    for (;;) {
    }
}

typedef void (*handler_t)(void);

/* Stack pointer, reset, NMI, hard fault, then the system exceptions. No
 * interrupt is enabled, so the peripheral vectors are left out. */
__attribute__((section(".vectors"), used)) static const handler_t vectors[16] = {
    (handler_t)&_estack, reset_handler, hang, hang, 0, 0, 0, 0, 0, 0, 0, hang, 0, 0, hang, hang,
};

void reset_handler(void)
{
    uint32_t* from = &_sidata;
    for (uint32_t* to = &_sdata; to < &_edata;)
        *to++ = *from++;
    for (uint32_t* to = &_sbss; to < &_ebss;)
        *to++ = 0;
    SCB_VTOR = (uint32_t)vectors;
    main();
    hang();
}

static void clock_8mhz(void)
{
    SYSCTRL_OSC8M = (SYSCTRL_OSC8M & ~OSC8M_PRESC_MASK) | OSC8M_ENABLE;
    while (!(SYSCTRL_PCLKSR & PCLKSR_OSC8MRDY)) {
    }
    GCLK_GENDIV = 0; /* generator 0, no division */
    while (GCLK_STATUS & GCLK_SYNCBUSY) {
    }
    GCLK_GENCTRL = GENCTRL_SRC_OSC8M | GENCTRL_GENEN; /* generator 0 */
    while (GCLK_STATUS & GCLK_SYNCBUSY) {
    }
}

static void wait_ms(uint32_t ms)
{
    SYST_RVR = CPU_HZ / 1000u - 1u;
    SYST_CVR = 0;
    SYST_CSR = SYST_CPU_CLOCK | SYST_ENABLE;
    while (ms-- > 0) {
        while (!(SYST_CSR & SYST_COUNTFLAG)) {
        }
    }
    SYST_CSR = 0;
}

int main(void)
{
    clock_8mhz();
    PORTB_DIRSET = LED_MASK;
    for (;;) {
        PORTB_OUTTGL = LED_MASK;
        wait_ms(HALF_PERIOD_MS);
    }
}
