# A generic SCPI calibrator: a DC voltage and current source that speaks standard SCPI over a
# serial port, a raw socket (port 5025) or USB-TMC. Copy this file, change the commands and put
# it in ~/.local/share/vq3580-tool/profiles/ to drive another calibrator.
#
# One "key = value" a line. {volts} and {amperes} are replaced by the level as a plain decimal
# number; each must stand alone as the command's number (nothing glued to it, no unit after it).
# Every command is exactly one command: no ';', no second command, no termination inside it.
# Terminations are written with \n, \r, \t and \\.
kind = calibrator
description = Generic SCPI calibrator

identify = *IDN?
# reset is sent at the start of every unattended run; clear (with opc-query) whenever the link
# is brought into step: at every connection and after an answer that came too late.
reset = *RST
clear = *CLS
set-voltage = SOURce:VOLTage:LEVel {volts}
set-current = SOURce:CURRent:LEVel {amperes}
# Reads back the level last set before the output goes on; {function} becomes VOLTage or
# CURRent. The answer is in volts or amperes (a unit such as "mA" is understood).
level-query = SOURce:{function}:LEVel?
# output-off must switch the output off and output-on switch it on (checked at load).
output-on = OUTPut:STATe ON
output-off = OUTPut:STATe OFF
# Every standby is confirmed by this query (it must answer 0 or OFF). Without it the error
# queue must read "no error" after output-off, which a calibrator that ignores the command
# silently would pass: keep it if the calibrator has such a query.
output-query = OUTPut:STATe?
error-query = SYSTem:ERRor?
# Answered "1" once everything before it is done: how the link is brought back into step.
opc-query = *OPC?

write-termination = \n
read-termination = \n
# The longest wait for an answer, and the time the output needs to settle after it is switched
# on or its level changes.
timeout-ms = 3000
settle-ms = 1000

# The accuracy of the output per range (the limits of its error, ±), for the uncertainty of every
# verification row: typical figures of a generic multifunction calibrator, one year after its
# calibration at 23 °C ± 5 °C. They are of no particular instrument: replace them with your own
# calibrator's specification (or its calibration certificate's figures). A range is named by its
# top; the first figure is of the output, the second an absolute one with its unit. Without these
# lines a calibration still runs, but the calibrator's part of the uncertainty cannot be evaluated.
accuracy-dcv = 330 mV: 15 ppm + 1 uV; 3.3 V: 10 ppm + 2 uV; 33 V: 10 ppm + 20 uV; 330 V: 15 ppm + 150 uV; 1000 V: 15 ppm + 1.5 mV
accuracy-dci = 330 uA: 150 ppm + 20 nA; 3.3 mA: 100 ppm + 50 nA; 33 mA: 100 ppm + 250 nA; 330 mA: 100 ppm + 2.5 uA; 3 A: 200 ppm + 40 uA
