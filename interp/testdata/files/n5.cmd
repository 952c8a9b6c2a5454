echo in n5 is never read
