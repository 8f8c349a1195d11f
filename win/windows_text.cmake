# cmake -DIN=FILE -DOUT=FILE -P windows_text.cmake: FILE with Windows line
# ends (CR LF), for the installer's README.txt and LICENSE.txt.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
