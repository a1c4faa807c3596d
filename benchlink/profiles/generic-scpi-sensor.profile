# A generic SCPI ambient sensor: temperature and relative humidity of the calibration room, over
# a serial port, a raw socket (port 5025) or USB-TMC. Copy this file, change the commands and put
# it in ~/.local/share/vq3580-tool/profiles/ to drive another sensor.
#
# One "key = value" a line. Every command is exactly one command: no ';', no second command, no
# termination inside it. Terminations are written with \n, \r, \t and \\.
#
# A reading may come with its unit: "23.1 C" or "23.1 CEL" for the temperature (degrees Celsius),
# "45 %" or "45 PCT" for the relative humidity. Any other unit (a sensor set to Fahrenheit or
# Kelvin), an overload or a figure no room has (below -40 °C or above 80 °C, a humidity beyond
# 0 ... 100 %) is refused.
kind = sensor
description = Generic SCPI temperature and humidity sensor

identify = *IDN?
# reset is sent at the start of every unattended run; clear whenever the link is brought into
# step (at every connection and after an answer that came too late).
reset = *RST
clear = *CLS
# The temperature in °C and the relative humidity in %.
read-temperature = MEASure:TEMPerature?
read-humidity = MEASure:HUMidity?
error-query = SYSTem:ERRor?
# Answered "1" once everything before it is done: how the link is brought back into step.
opc-query = *OPC?

write-termination = \n
read-termination = \n
# The longest wait for an answer.
timeout-ms = 3000
