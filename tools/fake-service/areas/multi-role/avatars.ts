// Small solid-colour PNG avatars for plan pictures, made on the fly.

export const AVATAR_COLOURS: Record<string, [number, number, number]> = {
  red: [220, 40, 40],
  green: [40, 180, 60],
  blue: [40, 80, 220],
  yellow: [240, 200, 30],
};

