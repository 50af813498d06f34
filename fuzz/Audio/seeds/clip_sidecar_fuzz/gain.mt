gainDb:6
loop:yes
