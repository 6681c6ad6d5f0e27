"giveBack", "a"
"crashAtExit"
