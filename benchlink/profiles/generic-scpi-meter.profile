# A generic SCPI 6½-digit meter (DC voltage and current) over a serial port, a raw socket (port
# 5025) or USB-TMC. Copy this file, change the commands and put it in
# ~/.local/share/vq3580-tool/profiles/ to drive another meter.
#
# One "key = value" a line. Terminations are written with \n, \r, \t and \\.
kind = meter
description = Generic SCPI 6½-digit meter

identify = *IDN?
reset = *RST
clear = *CLS
read-voltage = MEASure:VOLTage:DC?
read-current = MEASure:CURRent:DC?
error-query = SYSTem:ERRor?

write-termination = \n
read-termination = \n
# A reading of a 6½-digit meter may take a few power-line cycles: allow for it. The settling
# time is waited before the first reading after a change between voltage and current.
timeout-ms = 5000
settle-ms = 200
