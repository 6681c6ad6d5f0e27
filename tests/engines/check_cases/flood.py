"giveBack", "a"
"flood"
