# A generic SCPI 6½-digit meter (DC voltage and current) over a serial port, a raw socket (port
# 5025) or USB-TMC. Copy this file, change the commands and put it in
# ~/.local/share/vq3580-tool/profiles/ to drive another meter.
#
# One "key = value" a line. Every command is exactly one command: no ';', no second command, no
# termination inside it. Terminations are written with \n, \r, \t and \\.
#
# A reading may come with a unit ("4.00012 mA", "10.0001 VDC"): it is scaled by its multiplier
# and must be volts for read-voltage and amperes for read-current, or it is refused.
kind = meter
description = Generic SCPI 6½-digit meter

identify = *IDN?
# reset is sent at the start of every unattended run; clear whenever the link is brought into
# step (at every connection and after an answer that came too late).
reset = *RST
clear = *CLS
read-voltage = MEASure:VOLTage:DC?
read-current = MEASure:CURRent:DC?
error-query = SYSTem:ERRor?
# Answered "1" once everything before it is done: how the link is brought back into step.
opc-query = *OPC?

write-termination = \n
read-termination = \n
# A reading of a 6½-digit meter may take a few power-line cycles: allow for it. The settling
# time is waited before the first reading after a change between voltage and current.
timeout-ms = 5000
settle-ms = 200

# The accuracy of the readings per range (the limits of their error, ±), for the uncertainty of
# every verification row: typical figures of a generic 6½-digit meter, one year after its
# calibration at 23 °C ± 5 °C. They are of no particular instrument: replace them with your own
# meter's specification (or its calibration certificate's figures). Each range reads to 120 % of
# its name; the first figure is % of reading, the second % of range; one digit is 1 ppm of the
# range. Without these lines a calibration still runs, but the meter's part of the uncertainty
# cannot be evaluated.
accuracy-dcv = over-range 20 %; resolution 1 ppm; 100 mV: 0.0050 % + 0.0035 %; 1 V: 0.0040 % + 0.0007 %; 10 V: 0.0035 % + 0.0005 %; 100 V: 0.0045 % + 0.0006 %; 1000 V: 0.0045 % + 0.0010 %
accuracy-dci = over-range 20 %; resolution 1 ppm; 100 uA: 0.050 % + 0.025 %; 1 mA: 0.050 % + 0.005 %; 10 mA: 0.050 % + 0.020 %; 100 mA: 0.050 % + 0.005 %; 1 A: 0.100 % + 0.010 %; 3 A: 0.120 % + 0.020 %
