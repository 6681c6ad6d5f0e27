"keepSecond", "same size", "same size"
"giveBack", "a"
