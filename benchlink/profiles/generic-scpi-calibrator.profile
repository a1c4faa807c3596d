# A generic SCPI calibrator: a DC voltage and current source that speaks standard SCPI over a
# serial port, a raw socket (port 5025) or USB-TMC. Copy this file, change the commands and put
# it in ~/.local/share/vq3580-tool/profiles/ to drive another calibrator.
#
# One "key = value" a line. {volts} and {amperes} are replaced by the level as a plain decimal
# number. Terminations are written with \n, \r, \t and \\.
kind = calibrator
description = Generic SCPI calibrator

identify = *IDN?
reset = *RST
clear = *CLS
set-voltage = SOURce:VOLTage:LEVel {volts}
set-current = SOURce:CURRent:LEVel {amperes}
output-on = OUTPut:STATe ON
output-off = OUTPut:STATe OFF
output-query = OUTPut:STATe?
error-query = SYSTem:ERRor?
opc-query = *OPC?

write-termination = \n
read-termination = \n
# The longest wait for an answer, and the time the output needs to settle after it is switched
# on or its level changes.
timeout-ms = 3000
settle-ms = 1000
